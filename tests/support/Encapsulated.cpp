/*
 * Takes encapsulated pixel data apart into plain byte vectors and builds it up again from them.
 * The offset table is kept as item 0 of the pixel sequence: replace() writes it there and
 * fragments() skips it. Vectors hold copies, so they outlive the data set they came from.
 */
#include "support/Encapsulated.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"

namespace Encapsulated {

std::vector<Bytes> fragments(DcmDataset& dataset, E_TransferSyntax syntax)
{
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad())
        return {};
    auto* pixels = static_cast<DcmPixelData*>(element);
    // An encoder's representation is found by its parameters too.
    E_TransferSyntax current = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    // The parameter belongs to the current representation, so it serves the lookup only when that
    // one is in the requested syntax.
    pixels->getCurrentRepresentationKey(current, parameter);
    DcmPixelSequence* sequence = nullptr;
    if (pixels->getEncapsulatedRepresentation(syntax, current == syntax ? parameter : nullptr, sequence).bad())
        return {};
    std::vector<Bytes> result;
    // Starts at 1 to pass over the offset table; a sequence with nothing else gives an empty
    // result.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        sequence->getItem(item, i);
        item->getUint8Array(bytes);
        result.emplace_back(bytes, bytes + item->getLength());
    }
    return result;
}

void replace(DcmDataset& dataset, const std::vector<Bytes>& fragments, E_TransferSyntax syntax,
             const Bytes& offsetTable)
{
    // Ownership moves along with each insertion: items to the sequence, the sequence to the pixel
    // data, and that to the data set.
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    auto* table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    if (!offsetTable.empty())
        table->putUint8Array(offsetTable.data(), Uint32(offsetTable.size()));
    // Inserted even when empty, since the first item is read as the offset table and a fragment
    // would otherwise be taken for it.
    sequence->insert(table);
    for (const Bytes& fragment : fragments) {
        auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        item->putUint8Array(fragment.data(), Uint32(fragment.size()));
        sequence->insert(item);
    }
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(syntax, nullptr, sequence);
    dataset.insert(pixelData, OFTrue);
}

std::vector<Bytes> split(const Bytes& bytes, size_t parts)
{
    std::vector<Bytes> pieces;
    // Clearing the lowest bit rounds down to even: 11 bytes in 3 parts give 2, 2 and 7. `parts`
    // must be at least 1; with too few bytes, all pieces but the last are empty.
    const size_t size = (bytes.size() / parts) & ~size_t(1);
    for (size_t i = 0; i < parts; ++i) {
        const auto begin = bytes.begin() + long(i * size);
        pieces.emplace_back(begin, i + 1 == parts ? bytes.end() : begin + long(size));
    }
    return pieces;
}

}
