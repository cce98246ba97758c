/*
 * Writes and reads ZIP files with libzip and builds the entry lists of small DOCX and EPUB
 * packages. The builders only return entries in memory, so a test can alter the list before
 * write_zip puts it on disk. They paste the caller's strings into the XML unescaped, which lets a
 * case pass raw markup but leaves escaping to the caller. The path from a container file to the
 * content is complete in each package, so a reader can follow it from the start.
 */
#include "files/zip_fixture.hpp"

#include <gtest/gtest.h>
#include <zip.h>

namespace velmora::testing {

// The ASSERT macros return from the function at the first failure, which requires a void return
// type. They end only this function; the calling test carries on unless it checks for a fatal
// failure itself.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    // Truncating makes an existing file at the path start empty, so no entries of an earlier
    // archive remain.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open " << error;
    for (const auto& entry : entries) {
        // The final 0 tells libzip not to free the buffer, which belongs to the entry's string.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(source, nullptr);
        // On success the archive takes over the source, so it is not freed here. No overwrite flag
        // is given, so a repeated name returns -1 and fails the assertion below.
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        // This only records the method for the entry; the data is read and compressed when the
        // archive is closed. The 1 asks for the fastest deflate level.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.packing == Packing::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    // The sources borrow the entries' data, which lives until this returns.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// A function that returns a value cannot use ASSERT, so a failed open is reported with EXPECT and
// gives an empty list. The packing of an entry is not read back: each one comes out with the
// default Deflated, even if it was stored.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
    std::vector<ZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << "zip_open " << error;
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        // The uncompressed size is needed first, so that the string can be made large enough for
        // one read to fill it.
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // A short read, or the -1 of a failed one, differs from the expected size and fails the
        // test.
        EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
        zip_fclose(file);
        // The name points into memory owned by the archive, so it is copied into the entry before
        // the archive goes away.
        entries.push_back({stat.name, std::move(data)});
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return entries;
}

// A reader starts at the root relationships, which name /word/document.xml as the main document;
// the content types file declares what that part is.
std::vector<ZipEntry> docx_entries(const std::string& body) {
    return {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/word/document.xml"/></Relationships>)"},
        {"word/document.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)" +
             body + "</w:body></w:document>"},
    };
}

// The style properties come before the run, as WordprocessingML orders them. With no style and no
// text the result is an empty paragraph. The preserve attribute keeps spaces at the ends of the
// text, which a reader could otherwise drop.
std::string docx_paragraph(const std::string& text, const std::string& style) {
    std::string out = "<w:p>";
    if (!style.empty())
        out += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    if (!text.empty())
        out += "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
    return out + "</w:p>";
}

// Each file is used three times: as a manifest item, as a spine reference and as an entry under
// OEBPS/. The order of the files is therefore the reading order, while the points set the table of
// contents independently.
std::vector<ZipEntry> epub_entries(const std::vector<std::pair<std::string, std::string>>& files,
                                   const std::vector<NavPoint>& points) {
    std::string manifest, spine, nav;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The index forms the id that ties the two lists together: the second file becomes f1 in
        // both manifest and spine. The href has no OEBPS/ prefix because it is relative to the
        // package document, which lies in that folder.
        manifest += "<item id=\"f" + std::to_string(i) + "\" href=\"" + files[i].first +
                    "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"f" + std::to_string(i) + "\"/>";
    }
    for (const auto& point : points) {
        nav += "<navPoint id=\"p\"";
        // An empty play order leaves the attribute out altogether instead of writing an empty one.
        if (!point.play_order.empty())
            nav += " playOrder=\"" + point.play_order + "\"";
        // Nested points go in after the content element, inside their parent.
        nav += "><navLabel><text>" + point.label + "</text></navLabel><content src=\"" + point.src + "\"/>" +
               point.nested + "</navPoint>";
    }
    // EPUB wants the mimetype entry first and uncompressed, so that the format can be recognised
    // from the opening bytes of the file.
    std::vector<ZipEntry> entries{
        {"mimetype", "application/epub+zip", Packing::Stored},
        {"META-INF/container.xml",
         R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
        {"OEBPS/content.opf",
         R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title><dc:identifier id="id">x</dc:identifier><dc:language>en</dc:language></metadata><manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)" +
             manifest + R"(</manifest><spine toc="ncx">)" + spine + "</spine></package>"},
        {"OEBPS/toc.ncx",
         R"(<?xml version="1.0"?><!DOCTYPE ncx PUBLIC "-//NISO//DTD ncx 2005-1//EN" "http://www.daisy.org/z3986/2005/ncx-2005-1.dtd"><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>T</text></docTitle><navMap>)" +
             nav + "</navMap></ncx>"},
    };
    // A file called toc.ncx or content.opf would repeat a name already in the list, and write_zip
    // fails on that.
    for (const auto& [name, data] : files)
        entries.push_back({"OEBPS/" + name, data});
    return entries;
}

// The navigation document is found by its nav property in the manifest, and the spine names no
// NCX. It also appears in the spine, marked as not linear, ahead of the given files. Its landmarks
// list comes before the table of contents, so a reader has to choose by epub:type and not take the
// first nav element.
std::vector<ZipEntry> epub3_entries(const std::vector<std::pair<std::string, std::string>>& files,
                                    const std::string& toc_items) {
    std::string manifest, spine;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // These ids start with f and a number, so they cannot clash with the id nav of the
        // navigation document.
        manifest += "<item id=\"f" + std::to_string(i) + "\" href=\"" + files[i].first +
                    "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"f" + std::to_string(i) + "\"/>";
    }
    std::vector<ZipEntry> entries{
        {"mimetype", "application/epub+zip", Packing::Stored},
        {"META-INF/container.xml",
         R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/package.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
        {"OEBPS/package.opf",
         R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title><dc:identifier id="id">x</dc:identifier><dc:language>en</dc:language></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)" +
             manifest + R"(</manifest><spine><itemref idref="nav" linear="no"/>)" + spine + "</spine></package>"},
        {"OEBPS/nav.xhtml",
         R"(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body><nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="nav.xhtml">Start</a></li></ol></nav><nav epub:type="toc" id="toc"><h1>Contents</h1><ol>)" +
             toc_items + "</ol></nav></body></html>"},
    };
    for (const auto& [name, data] : files)
        entries.push_back({"OEBPS/" + name, data});
    return entries;
}

// Title and body are inserted as they are, so both must already be valid XML text or markup if the
// file is to parse.
std::string xhtml(const std::string& title, const std::string& body) {
    return R"(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><head><title>)" +
           title + "</title></head><body>" + body + "</body></html>";
}

} // namespace velmora::testing
