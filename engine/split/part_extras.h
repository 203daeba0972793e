// What a part of a split carries of its source's catalog beyond its pages' own things: the
// output intents and the archival claim kept true, the document's attachments (in the first
// part only), the structure tree of its pages, the named destinations of its pages and the
// article threads wholly inside it.
#pragma once

#include "save/archival.h"
#include "split/part_tags.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace folvane {

class PartExtras {
public:
    // Reads what `source` has of these; `page_index` maps its page objects to their indexes.
    PartExtras(QPDF& source, const std::map<QPDFObjGen, int>& page_index);

    // The part being written: its document, the source pages it holds, and how a value of
    // the source becomes one of the part (a page of the part is that page, another page null).
    struct Part {
        QPDF& pdf;
        int from, to;
        bool carries_attachments;
        std::function<QPDFObjectHandle(QPDFObjectHandle)> import;
    };
    // Adds them to the part's catalog, once its pages and catalog have been copied.
    void add_to(const Part& part) const;
    // Sets the writer as the source's archival claim asks.
    void lay_out(QPDFWriter& writer) const { lay_out_for(claim_, writer); }

private:
    QPDF& source_;
    const std::map<QPDFObjGen, int>& page_index_;
    ArchivalClaim claim_;
    PartTags tags_;
    std::vector<std::pair<std::string, QPDFObjectHandle>> named_dests_; // the /Dests name tree
    // One article thread: the thread and its beads in order, with the page of each.
    struct Thread {
        QPDFObjectHandle thread;
        std::vector<QPDFObjectHandle> beads;
        std::vector<int> pages;
    };
    std::vector<Thread> threads_;

    void read_threads(QPDFObjectHandle threads);
    int page_of(QPDFObjectHandle page) const;
    // The page an explicit or named destination leads to, or -1.
    int dest_page(QPDFObjectHandle dest) const;
    void add_named_dests(const Part& part) const;
    void add_threads(const Part& part) const;
    void add_attachments(const Part& part) const;
};

} // namespace folvane
