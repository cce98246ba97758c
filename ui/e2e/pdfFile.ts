// A small PDF writer for the files the browser tests and benchmarks import: pages of text lines in
// the standard Helvetica, each page's drawing deflated as most PDFs carry it.
import { deflateSync } from 'node:zlib';

/** One line of text: its size in points and its baseline's position (y grows upwards). */
export interface PdfLine {
    text: string;
    size: number;
    x: number;
    y: number;
}

/** A PDF string: backslash and parentheses escaped; the text is Latin-1. */
function pdfString(text: string): string {
    return `(${text.replace(/[\\()]/g, '\\$&')})`;
}

/** A US Letter document with one page per entry of `pages`. */
export function pdfDocument(pages: PdfLine[][]): Buffer {
    const fontId = 3;
    const firstPageId = 4;
    const kids = pages.map((_, i) => `${firstPageId + 2 * i} 0 R`).join(' ');
    const objects: Buffer[] = [
        Buffer.from('<< /Type /Catalog /Pages 2 0 R >>'),
        Buffer.from(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`),
        Buffer.from('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'),
    ];
    pages.forEach((lines, i) => {
        const drawing = lines.map((l) => `BT /F1 ${l.size} Tf ${l.x} ${l.y} Td ${pdfString(l.text)} Tj ET`).join('\n');
        const packed = deflateSync(Buffer.from(drawing, 'latin1'));
        objects.push(
            Buffer.from(
                `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${firstPageId + 2 * i + 1} 0 R ` +
                    `/Resources << /Font << /F1 ${fontId} 0 R >> >> >>`,
            ),
            Buffer.concat([
                Buffer.from(`<< /Length ${packed.length} /Filter /FlateDecode >>\nstream\n`),
                packed,
                Buffer.from('\nendstream'),
            ]),
        );
    });
    const parts: Buffer[] = [Buffer.from('%PDF-1.4\n')];
    let length = parts[0]!.length;
    const offsets: number[] = [];
    objects.forEach((body, i) => {
        offsets.push(length);
        const object = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from('\nendobj\n')]);
        parts.push(object);
        length += object.length;
    });
    let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
    for (const offset of offsets) tail += `${String(offset).padStart(10, '0')} 00000 n \n`;
    tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`;
    parts.push(Buffer.from(tail));
    return Buffer.concat(parts);
}
