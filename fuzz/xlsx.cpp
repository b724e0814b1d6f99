// A workbook (.xlsx): checked as the writer checks what it built, read
// whole, then loaded into a list through the spreadsheet server (used
// block, values). The bytes also as a cell's text: its stored form reads
// back as the text.
#include "FuzzUtil.h"

#include "controls/EnhListV.h"
#include "platform/XlsxIO.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (xlsx::ShownText(xlsx::StoredText(text)) != text) std::abort();
    const std::string path = fuzzutil::AsFile(data, size, ".xlsx");
    std::string what;
    uint64_t partBytes = 0;
    if (!xlsx::BuiltWhole(path, xlsx::WrittenCount{}, what, partBytes) && what.empty()) std::abort();
    xlsx::Workbook wb;
    std::string err;
    if (!xlsx::ReadXlsx(path, wb, err)) return 0;
    TEnhListView &list = fuzzutil::EmptyList();
    try {
        list.LoadFromXLS(path);
    } catch (const std::exception &) {
    }
    return 0;
}
