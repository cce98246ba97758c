// Text of a PDF file for the manuscript import. The extractor and its worker load on the first PDF
// only; its character maps and standard fonts are files of the program, so nothing is fetched from
// elsewhere.
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import { pageShare, type PdfTextItem } from './pdfLayout';

/** A larger file is refused before anything parses it. */
export const MAX_PDF_BYTES = 100 * 1024 * 1024;

/** Where the build puts the extractor's data files, beside the page. */
export const PDF_ASSET_DIR = 'pdfjs';

/** How the backend refuses a file over the same limit, without reading it. */
const BACKEND_TOO_LARGE = 'the file is larger than 100 MiB';

export class PdfTooLargeError extends Error {
    constructor() {
        super('PDF larger than 100 MiB');
    }
}

function assetUrl(dir: string): string {
    return new URL(`${PDF_ASSET_DIR}/${dir}/`, document.baseURI).href;
}

export async function extractPdfText(path: string): Promise<string> {
    const bytes = await api.readFileBinary(path).catch((error: unknown) => {
        throw errorText(error).endsWith(BACKEND_TOO_LARGE) ? new PdfTooLargeError() : error;
    });
    if (bytes.length > MAX_PDF_BYTES) throw new PdfTooLargeError();

    // The legacy build: the program's WebKitGTK lacks some of the newest built-ins the current build
    // calls without a fallback, and fails there with "undefined is not a function".
    const [pdfjs, worker] = await Promise.all([
        import('pdfjs-dist/legacy/build/pdf.mjs'),
        import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url'),
    ]);
    pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
    const document = await pdfjs.getDocument({
        data: bytes,
        useSystemFonts: true,
        isEvalSupported: false,
        cMapUrl: assetUrl('cmaps'),
        cMapPacked: true,
        standardFontDataUrl: assetUrl('standard_fonts'),
    }).promise;
    try {
        // Each page is laid out as it arrives: the whole book at the end would hold the page at once.
        const shares: string[] = [];
        for (let number = 1; number <= document.numPages; number++) {
            const page = await document.getPage(number);
            // The page's text is read from its stream piece by piece: the extractor's own getTextContent
            // iterates the stream with for await, which the program's WebKitGTK does not offer on streams.
            const reader = page.streamTextContent().getReader();
            const items: PdfTextItem[] = [];
            for (;;) {
                const { done, value } = await reader.read();
                if (done) break;
                // Marked-content entries carry no text; only the text pieces count.
                for (const item of (value as { items: (PdfTextItem | object)[] }).items)
                    if ('str' in item) items.push(item);
            }
            shares.push(pageShare(items));
            page.cleanup();
        }
        return shares.join('');
    } finally {
        await document.destroy();
    }
}
