#!/usr/bin/env bash
# The command line of the Windows build checked under Wine against the Linux build: each case
# is run by both programs in twin folders (l/, w/) and judged from Linux: the reports, the
# files left, page counts, qpdf --check, and pages rendered against the Linux outputs.
#
# Usage: tests/windows/cli_checks.sh LINUX_EXE WINDOWS_EXE VIPS_DLL CORPUS_DIR [RUNNER...]
# LINUX_EXE is the Linux build of folvane, WINDOWS_EXE folvane.exe, VIPS_DLL the libvips-42.dll
# it is run with, CORPUS_DIR the shared corpus. RUNNER is the command that runs a Windows
# program (default: cmake/wine-run.sh "$FOLVANE_WINDOWS_PREFIX"). Needs qpdf, pdftoppm
# (poppler-utils) and python3. Exits with 77 when the corpus is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if (($# < 4)); then
  echo "usage: $0 LINUX_EXE WINDOWS_EXE VIPS_DLL CORPUS_DIR [RUNNER...]" >&2
  exit 2
fi
linux_exe=$(realpath "$1")
windows_exe=$2
vips_dll=$3
corpus=$4
shift 4
runner=("$@")
if ((${#runner[@]} == 0)); then
  runner=("$root/cmake/wine-run.sh" "${FOLVANE_WINDOWS_PREFIX:?set FOLVANE_WINDOWS_PREFIX or give a RUNNER}")
fi
for tool in qpdf pdftoppm python3; do
  command -v $tool >/dev/null || {
    echo "$0 needs $tool" >&2
    exit 2
  }
done
if [[ ! -d "$corpus" ]]; then
  echo "the corpus is not at $corpus; skipping" >&2
  exit 77
fi

log() { printf '== %s\n' "$*" >&2; }
# A command that ends the script says so (the checks report their own failures and go on).
set -E
trap 'echo "cli_checks.sh: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
# The Windows program in a folder of its own, with libvips beside it, as it is installed.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cp "$windows_exe" "$vips_dll" "$tmp/bin/"
exe=$tmp/bin/$(basename "$windows_exe")
wine=("${runner[@]}")

# put FILE COPY: a writable copy of FILE, whatever the corpus file's own mode.
put() { install -m 644 "$1" "$2"; }
failures=0
name=""

fail() {
  echo "FAIL [$name]: $*" >&2
  failures=$((failures + 1))
}

# run NAME SETUP ARGS...: a fresh folder for each build (l/, w/), prepared by the shell words
# SETUP, then the same arguments to each. Leaves l.out, w.out (CR LF as LF), l.status,
# w.status beside the folders.
run() {
  name=$1
  local setup=$2 side
  shift 2
  for side in l w; do
    mkdir -p "$tmp/$name/$side"
    (cd "$tmp/$name/$side" && eval "$setup")
  done
  # A program that fails has its status compared; the script goes on.
  (
    set +e
    trap - ERR
    cd "$tmp/$name/l" && "$linux_exe" "$@" >../l.out 2>../l.err
    echo $? >../l.status
  )
  (
    set +e
    trap - ERR
    cd "$tmp/$name/w" && "${wine[@]}" "$exe" "$@" >../w.raw 2>../w.err
    echo $? >../w.status
  )
  # Windows ends lines with CR LF in text mode; the text must be the same otherwise.
  sed 's/\r$//' "$tmp/$name/w.raw" >"$tmp/$name/w.out"
  [[ $(cat "$tmp/$name/l.status") == $(cat "$tmp/$name/w.status") ]] ||
    fail "status $(cat "$tmp/$name/w.status"), Linux $(cat "$tmp/$name/l.status"): $(cat "$tmp/$name/w.err")"
}

# same_report [SED SCRIPT]: the reports agree, after SED SCRIPT on the Linux one.
same_report() {
  if ! diff <(sed "${1:-}" "$tmp/$name/l.out") "$tmp/$name/w.out" >"$tmp/$name/report.diff"; then
    fail "reports differ:"
    cat "$tmp/$name/report.diff" >&2
  fi
}

# same_report_but_sizes: the reports agree but for the compressed size and the saving, which
# depend on the JPEG encoder inside each libvips.
same_report_but_sizes() {
  local mask='s/^\( Compressed Size:\| Saved:\) .*/\1 */'
  if ! diff <(sed "$mask" "$tmp/$name/l.out") <(sed "$mask" "$tmp/$name/w.out") >"$tmp/$name/report.diff"; then
    fail "reports differ:"
    cat "$tmp/$name/report.diff" >&2
  fi
  grep -q 'Successful!' "$tmp/$name/w.out" || fail "no success: $(cat "$tmp/$name/w.out")"
}

# same_files: both runs left the same names.
same_files() {
  if ! diff <(cd "$tmp/$name/l" && find . | sort) <(cd "$tmp/$name/w" && find . | sort) >"$tmp/$name/files.diff"; then
    fail "different files:"
    cat "$tmp/$name/files.diff" >&2
  fi
}

# pdf_like_linux FILE [PAGES]: the Windows output FILE passes qpdf --check, has the Linux
# output's page count (and PAGES, when given), and its pages render like the Linux output's.
pdf_like_linux() {
  local file=$1 pages=${2:-} l=$tmp/$name/l/$1 w=$tmp/$name/w/$1 lp wp
  [[ -f "$w" ]] || {
    fail "no $file"
    return
  }
  qpdf --check "$w" >"$tmp/$name/check.txt" 2>&1 || fail "qpdf --check $file: $(tail -n3 "$tmp/$name/check.txt")"
  lp=$(qpdf --show-npages "$l") wp=$(qpdf --show-npages "$w")
  [[ "$lp" == "$wp" ]] || fail "$file has $wp pages, the Linux output $lp"
  [[ -z "$pages" || "$wp" == "$pages" ]] || fail "$file has $wp pages, not $pages"
  rm -rf "$tmp/render" && mkdir -p "$tmp/render"
  pdftoppm -r 40 -l 8 "$l" "$tmp/render/l" && pdftoppm -r 40 -l 8 "$w" "$tmp/render/w" ||
    fail "$file does not render"
  python3 - "$tmp/render" >"$tmp/$name/render.txt" <<'PY' || fail "$file renders differently: $(cat "$tmp/$name/render.txt")"
# The comparison: every page's mean difference per sample is small, as between two JPEG
# encoders at the same quality, and no region is missing (few samples differ a lot).
import os, sys
def read(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]
folder = sys.argv[1]
pages = sorted(n for n in os.listdir(folder) if n.startswith("l"))
ok = bool(pages)
for page in pages:
    lw, lh, l = read(os.path.join(folder, page))
    ww, wh, w = read(os.path.join(folder, "w" + page[1:]))
    if (lw, lh) != (ww, wh):
        print(page, "size", (lw, lh), (ww, wh))
        ok = False
        continue
    diffs = [abs(a - b) for a, b in zip(l, w)]
    mean = sum(diffs) / len(diffs)
    far = sum(d > 48 for d in diffs) / len(diffs)
    print(f"{page}: mean {mean:.3f}, far {far:.5f}")
    ok = ok and mean < 3.0 and far < 0.01
sys.exit(0 if ok else 1)
PY
}

log "checking folvane.exe under Wine"
start_checks=$SECONDS

run version "" --version
same_report
run help "" --help
same_report

# Compression of real files: images of every kind, the report, and what the pages show. The
# balloon's JPEG 2000 is decoded by OpenJPEG at half its size, under MuPDF's allocator.
for row in \
  "pdfjs-tracemonkey.pdf 14" \
  "qpdf-image-streams.pdf 9 --preset high" \
  "pdfjs-issue5567-jpx.pdf 1 --preset low" \
  "pdfcabinet-balloon-jp2k.pdf 1" \
  "pdfcpu-jphysiol-scan.pdf 6" \
  "pdfjs-cmykjpeg.pdf 1 --target-mb 0.2"; do
  set -- $row
  file=$1 pages=$2
  shift 2
  run "compress-${file%.pdf}" "put '$corpus/$file' in.pdf" --compress in.pdf "$@"
  same_report_but_sizes
  same_files
  pdf_like_linux in_compressed.pdf "$pages"
done

run split "put '$corpus/pypdf-pdflatex-outline.pdf' in.pdf" --split in.pdf
same_report
same_files
for page in 1 2 3 4; do pdf_like_linux "in_split/in_page_$page.pdf" 1; done

# Copied through: the sizes in the report, rounded as on Linux (ties to even).
for size in 10240 10496 1048575 1179648 1572864; do
  run "copy-$size" "head -c $size /dev/zero | tr '\\0' % >doc.pdf" --compress doc.pdf --target-mb 2
  same_report
  same_files
done

# Names beyond the ANSI code page, with spaces, as wide arguments.
names_setup="mkdir 'Ünï dir' && put '$corpus/pdfjs-tracemonkey.pdf' 'Ünï dir/Grüße 報告.pdf'"
run names-compress "$names_setup" --compress "Ünï dir/Grüße 報告.pdf"
same_report_but_sizes
same_files
pdf_like_linux "Ünï dir/Grüße 報告_compressed.pdf" 14
run names-split "$names_setup" --split "Ünï dir/Grüße 報告.pdf" "Ausgabe 出力"
same_report
same_files
pdf_like_linux "Ausgabe 出力/Grüße 報告_page_14.pdf" 1

# A backslash separates folders too: the default output lands beside the input.
run backslash "mkdir sub && put '$corpus/pdfjs-cmykjpeg.pdf' sub/in.pdf" --compress 'sub\in.pdf'
[[ -f "$tmp/$name/w/sub/in_compressed.pdf" ]] || fail "no sub/in_compressed.pdf"
grep -qx ' Output Path:     sub[/\\]in_compressed.pdf' "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"

# An output path that names the input: replaced by its compressed self, as on Linux; copied
# through, left as it is whatever its spelling. Windows names are
# case-blind, so IN.PDF is in.pdf.
run self "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf in.pdf
same_report_but_sizes
same_files
pdf_like_linux in.pdf 1
run self-other-spelling "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf '.\IN.PDF'
grep -q 'Compression Successful!' "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"
[[ $(cd "$tmp/$name/w" && ls) == in.pdf ]] || fail "files: $(cd "$tmp/$name/w" && ls)"
# The second half of a written file's /ID is new for every write.
without_id() { LC_ALL=C sed 's|/ID \[<[0-9a-f]*><[0-9a-f]*>\]|/ID|g' "$1"; }
cmp -s <(without_id "$tmp/self/w/in.pdf") <(without_id "$tmp/$name/w/in.pdf") ||
  fail "in.pdf is not the compressed input"
run self-copy "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf IN.PDF --target-mb 5
cmp -s "$corpus/pdfjs-cmykjpeg.pdf" "$tmp/$name/w/in.pdf" || fail "the input changed"
[[ $(cd "$tmp/$name/w" && ls) == in.pdf ]] || fail "files: $(cd "$tmp/$name/w" && ls)"
# Copied through onto itself by another spelling: the file already holds what a copy would
# write, so the run succeeds and leaves it alone.
grep -q 'Compression Successful!' "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"

# Read-only files: a read-only input gives a read-only copy; a read-only file in the way.
readonly_setup="put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf && chmod 444 in.pdf"
run readonly-copy "$readonly_setup" --compress in.pdf out.pdf --target-mb 5
same_report
((8#$(stat -c %a "$tmp/$name/w/out.pdf") & 8#200)) && fail "out.pdf is writable"
run readonly-in-the-way "$readonly_setup && cp in.pdf out.pdf" --compress in.pdf out.pdf
same_report
same_files
grep -qx 'Error during compression: Cannot write out.pdf: the file there is read-only' \
  "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"
cmp -s "$tmp/$name/w/in.pdf" "$tmp/$name/w/out.pdf" || fail "out.pdf changed"

# Messages: encrypted, missing, not a PDF.
for mode in --compress --split; do
  run "encrypted$mode" "put '$corpus/pypdf-libreoffice-writer-password.pdf' locked.pdf" "$mode" locked.pdf
  same_report
  same_files
done
run missing "" --compress missing.pdf
same_report
run not-a-pdf "put '$corpus/ocrmypdf-invalid-notapdf.pdf' in.pdf" --compress in.pdf
same_report
same_files

# Without libvips beside the program a split still works, and a compression that needs it
# says what is missing.
mkdir -p "$tmp/alone" && cp "$exe" "$tmp/alone/"
exe_with_dll=$exe
exe=$tmp/alone/folvane.exe
run no-vips-split "put '$corpus/pypdf-pdflatex-outline.pdf' in.pdf" --split in.pdf
same_report
run no-vips-compress "put '$corpus/pdfjs-cmykjpeg.pdf' in.pdf" --compress in.pdf
grep -qx 'Error during compression: Cannot load libvips, which recompresses images: libvips-42.dll or a DLL it needs is missing.*' \
  "$tmp/$name/w.out" || fail "$(cat "$tmp/$name/w.out")"
exe=$exe_with_dll

log "checks took $((SECONDS - start_checks)) s"
if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
log "folvane.exe passed every check"
