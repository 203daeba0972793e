#!/usr/bin/env python3
"""bench/make_scans.py SOURCE.pdf OUTDIR: makes the two scan-like files of the side-by-side
run from a text PDF (r-doc-pdf's R-intro.pdf in docs/benchmarks.md), with Poppler's pdftoppm:

- scan-rgbjpeg-200dpi-40p.pdf: the first 40 pages rendered at 200 dpi in colour, each page
  one RGB JPEG (DCTDecode, pdftoppm's JPEG at quality 90);
- scan-greyflate-300dpi-6p.pdf: the first 6 pages rendered at 300 dpi in grey, each page one
  8-bit grey image under FlateDecode.

Every page is one image filling a page of the rendered size. The files are written by hand
here, so no other tool re-encodes the images.
"""
import glob
import os
import subprocess
import sys
import tempfile
import zlib


def jpeg_size(data):
    """Width and height from a JPEG's first SOF marker."""
    i = 2
    while i < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    raise ValueError("no SOF marker")


def read_pgm(path):
    """Width, height and samples of a binary 8-bit PGM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P5" and fields[3] == b"255", path
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def write_pdf(path, images, dpi):
    """images: (width, height, dictionary entries, stream data), one page each."""
    objects = []  # bodies, numbered from 1

    def add(body):
        objects.append(body)
        return len(objects)

    pages_num = add(None)  # filled in below
    kids = []
    for width, height, entries, data in images:
        image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d %s /Length %d >>\n"
                    b"stream\n" % (width, height, entries, len(data)) + data + b"\nendstream")
        w, h = width * 72 / dpi, height * 72 / dpi
        content = b"q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q" % (w, h)
        content_num = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %.2f %.2f] "
                        b"/Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
                        % (pages_num, w, h, image, content_num)))
    objects[pages_num - 1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (
        len(kids), b" ".join(b"%d 0 R" % k for k in kids))
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_num)

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for num, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "rgb")
        subprocess.run(["pdftoppm", "-r", "200", "-f", "1", "-l", "40", "-jpeg", "-jpegopt",
                        "quality=90", source, prefix], check=True)
        images = []
        for path in sorted(glob.glob(prefix + "*.jpg")):
            with open(path, "rb") as f:
                data = f.read()
            width, height = jpeg_size(data)
            images.append((width, height,
                           b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", data))
        write_pdf(os.path.join(outdir, "scan-rgbjpeg-200dpi-40p.pdf"), images, 200)

        prefix = os.path.join(work, "grey")
        subprocess.run(["pdftoppm", "-r", "300", "-f", "1", "-l", "6", "-gray", source, prefix],
                       check=True)
        images = []
        for path in sorted(glob.glob(prefix + "*.pgm")):
            width, height, samples = read_pgm(path)
            images.append((width, height,
                           b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                           zlib.compress(samples, 9)))
        write_pdf(os.path.join(outdir, "scan-greyflate-300dpi-6p.pdf"), images, 300)


if __name__ == "__main__":
    main()
