#pragma once

#include "dicom/codec/DJ2KCodec.h"

// Decompresses the four JPEG 2000 transfer syntaxes into native pixel data, frame by frame from
// memory with OpenJPEG. Stateless: one object serves concurrent conversions.
class DJ2KDecoder : public DJ2KCodec {
public:
    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp, const DcmStack& objStack,
                       OFBool& removeOldRep) const override;

    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo, Uint32& startFragment,
                            void* buffer, Uint32 bufSize, OFString& decompressedColorModel) const override;

    // From any JPEG 2000 syntax to any syntax whose pixel data is not encapsulated.
    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override;

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset, OFString& decompressedColorModel) const override;

    // How many items from startItem (item 0 being the offset table) hold frame frameNo; 0 when
    // that cannot be told.
    static Uint32 computeNumberOfFragments(Sint32 numberOfFrames, Uint32 frameNo, Uint32 startItem,
                                           bool ignoreOffsetTable, DcmPixelSequence* pixSeq);

    // 1 (colour by plane) for the SOP classes that store decompressed colour that way, else 0.
    static Uint16 determinePlanarConfiguration(const OFString& sopClassUid, const OFString& photometricInterpretation);
    // Whether the syntax is one of the JPEG 2000 syntaxes this codec decodes.
    static bool isJpeg2000(E_TransferSyntax syntax);
};
