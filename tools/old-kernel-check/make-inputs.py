"""Writes the inputs of the old-kernel check into the folder given: small.pdf (a few KB), and
large.pdf and limited.pdf (about 2 MB each, past the 1 MiB beyond which the engine keeps its working
copy of an input in a file). Each page shows "Sealkit check <name>", which the runner looks for in
the copies; that text alone tells the two large ones apart, enough for the engine to vet the second
anew rather than take the verdict it remembers for the first."""
import os
import sys


def pdf(content):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
               b" /Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out, offsets = bytearray(b"%PDF-1.4\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def page(name, squares):
    text = b"BT /F1 24 Tf 72 720 Td (Sealkit check %s) Tj ET\n" % name.encode()
    grid = b"".join(b"%d %d 2 2 re\n" % (72 + i % 234 * 2, 72 + i // 234 % 300 * 2) for i in range(squares))
    return text + b"0 0 1 rg\n" + grid + b"f\n"


folder = sys.argv[1]
for name, squares in (("small", 200), ("large", 130000), ("limited", 130000)):
    with open(os.path.join(folder, name + ".pdf"), "wb") as f:
        f.write(pdf(page(name, squares)))
