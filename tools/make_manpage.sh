#!/bin/sh
# Writes folvane's manual page from the program's own --help and --version, so the page and
# the help never disagree.
# Usage: make_manpage.sh <folvane program> <output .1 file> <installed documentation folder>
set -eu
program=$1
output=$2
docdir=$3
version=$("$program" --version)
"$program" --help | awk -v version="$version" -v docdir="$docdir" '
# roff: backslashes doubled, minus signs as \-, and a leading dot or quote kept literal.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    sub(/^[.\047]/, "\\\\\\&&", text)
    return text
}
# "--preset TEXT:{...}=medium" -> bold names, italic value.
function term(text,    name, rest) {
    name = text
    rest = ""
    if (match(text, / /)) {
        name = substr(text, 1, RSTART - 1)
        rest = substr(text, RSTART + 1)
    }
    name = roff(name)
    gsub(/,/, "\\fR, \\fB", name)
    return "\\fB" name "\\fR" (rest == "" ? "" : " \\fI" roff(rest) "\\fR")
}
function item(name, description) {
    section = section ".TP\n" term(name) "\n" roff(description) "\n"
}
/^Usage: / {
    sub(/^Usage: [^ ]+ */, "")
    synopsis = roff($0)
    next
}
# The examples under the options, kept as they are laid out.
/^Examples:$/ { in_examples = 1; next }
in_examples && /^$/ { in_examples = 0; next }
in_examples { examples = examples roff($0) "\n"; next }
/^Positionals:$/ { section = ""; next }
/^Options:$/     { positionals = section; section = ""; in_options = 1; next }
/^  [^ ]/ {
    line = substr($0, 3)
    if (match(line, /   *[^ ]/)) {
        item(substr(line, 1, RSTART - 1), substr(line, RSTART + RLENGTH - 1))
        pending = ""
    } else {
        pending = line
    }
    next
}
/^      *[^ ]/ && pending != "" {
    sub(/^ +/, "")
    item(pending, $0)
    pending = ""
    next
}
# What follows the options is the notes under the help, the licence last.
/^Folvane is free software/ { licence = licence roff($0) "\n"; next }
/^[^ ]/ && in_options { notes = notes roff($0) "\n" }
END {
    options = section
    print ".TH FOLVANE 1 \"\" \"" roff(version) "\" \"User Commands\""
    print ".SH NAME"
    print "folvane \\- make PDF files smaller and split them into pages, offline"
    print ".SH SYNOPSIS"
    print ".B folvane"
    print synopsis
    print ".SH DESCRIPTION"
    print "Folvane recompresses the raster images of a PDF file and writes it compactly, or"
    print "splits it into one file per page, entirely on this computer."
    print "Without arguments, or with \\fB\\-\\-gui\\fR, it opens its window."
    print "With \\fB\\-\\-compress\\fR and an input file it writes a compressed copy (by default"
    print "\\fIname\\fR_compressed.pdf beside the input); with \\fB\\-\\-split\\fR and an input"
    print "file it writes one file per page into a folder (by default \\fIname\\fR_split)."
    print "With \\fB\\-\\-ranges\\fR it writes one file per page range instead, and with"
    print "\\fB\\-\\-max\\-mb\\fR the fewest files that each fit the size, measured as written"
    print "(by default into \\fIname\\fR_custom_split); both together cut only the ranges over"
    print "the size further. With \\fB\\-\\-bookmarks\\fR it writes one file per bookmark of"
    print "the chosen \\fB\\-\\-level\\fR, named after its title (by default into"
    print "\\fIname\\fR_chapters); with \\fB\\-\\-max\\-mb\\fR as well, whole chapters are packed"
    print "into the fewest files of that size, and only a chapter over it is cut by pages."
    print "Given a target size, stronger settings are tried until the file fits;"
    print "with \\fB\\-\\-split\\-to\\-fit\\fR a file that still does not fit is split into parts that do."
    print "With \\fB\\-\\-batch\\fR or \\fB\\-\\-output\\-dir\\fR every path is an input (the PDF files of"
    print "a folder too), and several files are worked on side by side."
    print ".SH ARGUMENTS"
    printf "%s", positionals
    print ".SH OPTIONS"
    printf "%s", options
    print ".SH EXIT STATUS"
    print "0 after a run over one input, whether it succeeded or failed (the printed lines tell"
    print "which), and after the help or the version; after a run over several inputs, 1 when"
    print "any file failed and 0 otherwise; 2 after an argument error; 130 or 143 when Ctrl+C"
    print "(SIGINT) or SIGTERM stopped a run, which then has written nothing of its unfinished"
    print "files; a window run ends with the status of its event loop."
    print ".SH EXAMPLES"
    print ".nf"
    printf "%s", examples
    print ".fi"
    print ".SH NOTES"
    printf "%s", notes
    print ".SH LICENSE"
    printf "%s", licence
    print "The licence text and the notices of the libraries Folvane uses are in"
    print roff(docdir) "."
}' >"$output.tmp"
mv "$output.tmp" "$output"
