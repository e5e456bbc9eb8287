#!/usr/bin/env python3
"""Writes a small PDF for the document and viewer tests.

  make_fixture.py OUT [--pages N] [--plain] [--media WxH] [--lines N]
                   [--crop N=X1,Y1,X2,Y2]... [--mediabox N=X1,Y1,X2,Y2]...

Pages alternate Letter portrait, A4 portrait and Letter landscape. Every page
has a solid black corner mark 10 points from its top-left corner (40 x 40
points), a heading "Page i of N" and a line of searchable text. Page 1 holds
three links: a /Dest link to the last page, a GoTo action to page 2 and a URI
link whose URL is printed under it. Unless --plain, the document has an
outline (with an untitled entry that readers skip) and an info dictionary.
--media gives every page that size in points instead. --lines gives each page
that many lines of body text (8 by default), set closer and smaller as they
grow in number. --crop gives page N (1-based) that /CropBox, --mediabox
that /MediaBox in place of its own; N = 0 puts the box on the page tree's
root, from where every page without its own inherits it.
"""
import sys

SIZES = [(612, 792), (595, 842), (792, 612)]
URL = "http://www.example.com/kv58"


def main():
    args = sys.argv[1:]
    out = args[0]
    pages = 3
    plain = "--plain" in args
    if "--pages" in args:
        pages = int(args[args.index("--pages") + 1])
    lines = 8
    if "--lines" in args:
        lines = int(args[args.index("--lines") + 1])

    objs = {}  # number -> bytes
    n_catalog, n_pages, n_font, n_info, n_outlines = 1, 2, 3, 4, 5
    next_num = 6
    page_nums, content_nums = [], []
    for _ in range(pages):
        page_nums.append(next_num)
        content_nums.append(next_num + 1)
        next_num += 2
    annot_nums = [next_num, next_num + 1, next_num + 2]
    next_num += 3

    media = None
    if "--media" in args:
        media = tuple(int(v) for v in args[args.index("--media") + 1].split("x"))

    def size(i):
        return media or SIZES[i % len(SIZES)]

    def boxes(option):
        found = {}
        for at, arg in enumerate(args):
            if arg == option:
                page, box = args[at + 1].split("=")
                found[int(page)] = "[%s]" % box.replace(",", " ")
        return found

    crops, mediaboxes = boxes("--crop"), boxes("--mediabox")

    def box_entries(n, w, h):
        text = ""
        if n in mediaboxes:
            text = "/MediaBox %s" % mediaboxes[n]
        elif n and 0 not in mediaboxes:
            text = "/MediaBox [0 0 %d %d]" % (w, h)
        if n in crops:
            text += " /CropBox %s" % crops[n]
        return text

    for i in range(pages):
        w, h = size(i)
        ops = [
            "0 0 0 rg 10 %d 40 40 re f" % (h - 50),
            "BT /F1 24 Tf 72 %d Td (Page %d of %d) Tj ET" % (h - 100, i + 1, pages),
            "BT /F1 12 Tf 72 %d Td (The quick brown fox jumps over the lazy dog on page %d.) Tj ET" % (h - 140, i + 1),
        ]
        step = 16 if lines <= 8 else max(6, (h - 320) // lines)
        font = min(11, step - 1)
        for line in range(lines):
            ops.append("BT /F1 %d Tf 72 %d Td (Line %d of the manual text: settings, sticks and MP3 files.) Tj ET"
                       % (font, h - 300 - step * line, line + 1))
        ops.append("0.2 0.4 0.8 rg 72 %d 200 60 re f" % (h - 480))
        if i == 0:
            ops += [
                "BT /F1 12 Tf 72 %d Td (Go to the last page) Tj ET" % (h - 200),
                "BT /F1 12 Tf 72 %d Td (Go to page 2) Tj ET" % (h - 230),
                "BT /F1 12 Tf 72 %d Td (%s) Tj ET" % (h - 260, URL),
            ]
        stream = "\n".join(ops).encode()
        objs[content_nums[i]] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
        annots = ""
        if i == 0:
            annots = " /Annots [%d 0 R %d 0 R %d 0 R]" % tuple(annot_nums)
        objs[page_nums[i]] = (
            "<< /Type /Page /Parent %d 0 R %s /Contents %d 0 R "
            "/Resources << /Font << /F1 %d 0 R >> >>%s >>"
            % (n_pages, box_entries(i + 1, w, h), content_nums[i], n_font, annots)
        ).encode()

    w0, h0 = size(0)
    last = page_nums[-1]
    second = page_nums[1] if pages > 1 else page_nums[0]
    objs[annot_nums[0]] = ("<< /Type /Annot /Subtype /Link /Rect [70 %d 220 %d] /Border [0 0 0] "
                           "/Dest [%d 0 R /XYZ null null null] >>" % (h0 - 204, h0 - 188, last)).encode()
    objs[annot_nums[1]] = ("<< /Type /Annot /Subtype /Link /Rect [70 %d 170 %d] /Border [0 0 0] "
                           "/A << /S /GoTo /D [%d 0 R /Fit] >> >>" % (h0 - 234, h0 - 218, second)).encode()
    objs[annot_nums[2]] = ("<< /Type /Annot /Subtype /Link /Rect [70 %d 250 %d] /Border [0 0 0] "
                           "/A << /S /URI /URI (%s) >> >>" % (h0 - 264, h0 - 248, URL)).encode()

    objs[n_font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objs[n_pages] = ("<< /Type /Pages /Kids [%s] /Count %d %s>>"
                     % (" ".join("%d 0 R" % n for n in page_nums), pages, box_entries(0, 0, 0))).encode()
    objs[n_info] = (b"<< /Title (KV-58 Test Manual) /Author (ZUQ Vorlix) /Subject (Fixture) "
                    b"/Keywords (kv58 pdf test) /Creator (make_fixture.py) /Producer (hand-written) "
                    b"/CreationDate (D:20240102030405Z) /ModDate (D:20240203040506Z) >>")

    catalog = "<< /Type /Catalog /Pages %d 0 R" % n_pages
    if not plain:
        # Outline: "Chapter 1" (page 1) with "Section 1.1" (page 2), an
        # untitled entry with a titled child (both skipped), "Chapter 2"
        # (last page).
        o_c1, o_s11, o_untitled, o_hidden, o_c2 = range(next_num, next_num + 5)
        next_num += 5

        def dest(pn):
            return "[%d 0 R /XYZ null null null]" % pn

        objs[o_c1] = ("<< /Title (Chapter 1) /Parent %d 0 R /Next %d 0 R /First %d 0 R /Last %d 0 R /Count 1 "
                      "/Dest %s >>" % (n_outlines, o_untitled, o_s11, o_s11, dest(page_nums[0]))).encode()
        objs[o_s11] = ("<< /Title (Section 1.1) /Parent %d 0 R /Dest %s >>" % (o_c1, dest(second))).encode()
        objs[o_untitled] = ("<< /Title () /Parent %d 0 R /Prev %d 0 R /Next %d 0 R /First %d 0 R /Last %d 0 R "
                            "/Count 1 /Dest %s >>" % (n_outlines, o_c1, o_c2, o_hidden, o_hidden,
                                                      dest(second))).encode()
        objs[o_hidden] = ("<< /Title (Hidden) /Parent %d 0 R /Dest %s >>" % (o_untitled, dest(second))).encode()
        objs[o_c2] = ("<< /Title (Chapter 2) /Parent %d 0 R /Prev %d 0 R /Dest %s >>"
                      % (n_outlines, o_untitled, dest(last))).encode()
        objs[n_outlines] = ("<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count 3 >>"
                            % (o_c1, o_c2)).encode()
        catalog += " /Outlines %d 0 R /PageMode /UseOutlines" % n_outlines
    else:
        objs[n_outlines] = b"null"
    objs[n_catalog] = (catalog + " >>").encode()

    body = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in range(1, next_num):
        offsets[num] = len(body)
        body += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % next_num
    for num in range(1, next_num):
        body += b"%010d 00000 n \n" % offsets[num]
    trailer = "trailer\n<< /Size %d /Root %d 0 R" % (next_num, n_catalog)
    if not plain:
        trailer += " /Info %d 0 R" % n_info
    body += (trailer + " >>\nstartxref\n%d\n%%%%EOF\n" % xref).encode()
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main()
