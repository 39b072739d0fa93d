/*
 * Queries the peer and collects its answers as records. Each query goes through find, which hands
 * DCMTK the results as callback data; the callback passes each answer to addAnswer, and the
 * results' level, not the answer itself, picks the kind of record to build. The caller therefore
 * has to set the level before searching. An image search for a study alone first runs a series
 * search into results of its own, then one image search per series found.
 */
#include "exchange/FindSCU.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"
#include "dicom/records/AETitle.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/records/RecordsFromAttributeMap.h"
#include "dimse/QueryUser.h"
#include "exchange/StudyRootRequest.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <algorithm>
#include <memory>

namespace {

const char* const studyRootFind = UID_FINDStudyRootQueryRetrieveInformationModel;

// The element's value as sent (no character set applies to these VRs); empty when absent.
QString rawText(DcmDataset& answer, const DcmTagKey& tag)
{
    // Several values come back joined by backslashes, such as CT\MR for a study of two modalities.
    // Trimming removes the padding that brings a value to even length.
    OFString value;
    if (answer.findAndGetOFStringArray(tag, value).bad())
        return {};
    return QString::fromUtf8(value.c_str()).trimmed();
}

// An absent element or text that is not a number counts as 0.
int countOf(DcmDataset& answer, const DcmTagKey& tag)
{
    return rawText(answer, tag).toInt();
}

void addStudy(DcmDataset& answer, FindSCUResults& results)
{
    // A record without its UID could not be told from others, so such an answer is skipped. Unlike
    // series and images, studies are not compared with those already held.
    if (!answer.tagExists(DCM_StudyInstanceUID))
        return;
    std::unique_ptr<Study> study = studyFromKeyMap(studyDatasetToMap(&answer));
    study->modalitiesInStudy = rawText(answer, DCM_ModalitiesInStudy);
    study->imagesCount = countOf(answer, DCM_NumberOfStudyRelatedInstances);
    results.studies.push_back(std::move(study));
}

void addSeries(DcmDataset& answer, FindSCUResults& results)
{
    if (!answer.tagExists(DCM_SeriesInstanceUID))
        return;
    const AttributeMap map = seriesDatasetToMap(&answer);
    std::unique_ptr<Series> series = seriesFromKeyMap(map, studyFromKeyMap(map));
    series->imagesCount = countOf(answer, DCM_NumberOfSeriesRelatedInstances);
    // The peer may name a series more than once. If the held record says 12 images and this answer
    // says 20, the held one stays and its count becomes 20; a lower or missing count changes
    // nothing.
    const auto known = std::find_if(results.series.begin(), results.series.end(), [&](const auto& held) {
        return held->seriesInstanceUid == series->seriesInstanceUid;
    });
    if (known == results.series.end())
        results.series.push_back(std::move(series));
    else
        (*known)->imagesCount = std::max((*known)->imagesCount, series->imagesCount);
}

void addImage(DcmDataset& answer, FindSCUResults& results)
{
    // The UID is checked before any record is built, so an empty or repeated one costs only the
    // scan of the objects held.
    const QString sopInstanceUid = rawText(answer, DCM_SOPInstanceUID);
    if (sopInstanceUid.isEmpty())
        return;
    const bool known = std::any_of(results.objects.begin(), results.objects.end(),
                                   [&](const auto& held) { return held->sopInstanceUid == sopInstanceUid; });
    if (known)
        return;
    // Each object gets a series and study record of its own, built from the same answer, even when
    // its neighbours belong to the same series.
    std::unique_ptr<Series> series
        = seriesFromKeyMap(seriesDatasetToMap(&answer), studyFromKeyMap(studyDatasetToMap(&answer)));
    results.objects.push_back(dicomObjectFromMap(objectDatasetToMap(&answer), std::move(series)));
}

}  // namespace

FindSCU::FindSCU(const AETitle& peer) : m_peer(peer)
{
}

void FindSCU::addAnswer(DcmDataset& answer, FindSCUResults& results)
{
    switch (results.level) {
    case QueryRetrieveLevel::Patient:
    case QueryRetrieveLevel::Study:
        addStudy(answer, results);
        break;
    case QueryRetrieveLevel::Series:
        addSeries(answer, results);
        break;
    case QueryRetrieveLevel::Image:
        addImage(answer, results);
        break;
    default:
        logWarn(LogModuleTag::DicomCore) << "FindSCU: unknown search level";
        break;
    }
}

void FindSCU::responseCallback(void* callbackData, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*,
                               DcmDataset* responseIdentifiers)
{
    // A response may come without a dataset, and then there is nothing to gather.
    if (responseIdentifiers == nullptr)
        return;
    // Nothing may unwind into DCMTK.
    runGuarded([&] { addAnswer(*responseIdentifiers, *static_cast<FindSCUResults*>(callbackData)); },
               [](const Escaped& escaped) {
                   logError(LogModuleTag::DicomCore) << "FindSCU: an answer could not be read: " << escaped.what();
               });
}

OFCondition FindSCU::find(DcmDataset& query, FindSCUResults& results)
{
    // Zeroed because the status is logged even when no response was received. Zero is also the
    // value of success, so the status is trusted below only together with a good condition.
    T_DIMSE_C_FindRSP response{};
    const OFCondition condition = StudyRootRequest::run(
        m_peer, studyRootFind, "FindSCU",
        [&](Dicom::OutgoingAssociation& association, T_ASC_PresentationContextID context) {
            auto request = StudyRootRequest::make<T_DIMSE_C_FindRQ>(association, studyRootFind, DIMSE_PRIORITY_LOW);
            return Dicom::QueryUser::find(association.get(), context, &request, &query, responseCallback, &results,
                                          association.blockMode(), association.timeoutSeconds(), &response);
        });
    if (condition.good() && response.DimseStatus == STATUS_Success)
        logDebug(LogModuleTag::DicomCore) << "FindSCU: search successful";
    else
        logWarn(LogModuleTag::DicomCore) << "FindSCU: searching failed. Error: " << condition.text()
                                         << ". Status: " << response.DimseStatus;
    return condition;
}

OFCondition FindSCU::findImages(const QString& studyUid, const QString& seriesUid, FindSCUResults& results)
{
    // With a series UID, or with no UID at all, a single query is enough.
    if (!seriesUid.isEmpty() || studyUid.isEmpty())
        return findImagesOfSeries(studyUid, seriesUid, results);
    // A hierarchical archive answers the IMAGE level only below a named series: the study's series first.
    FindSCUResults found;
    found.level = QueryRetrieveLevel::Series;
    DcmDataset query;
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    query.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    query.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    // An empty element asks the peer to return the value without restricting the search by it.
    query.insertEmptyElement(DCM_SeriesInstanceUID);
    OFCondition condition = find(query, found);
    // The first failing series ends the loop and its condition is returned, while objects of
    // earlier series stay in the results. A study with no series found gives a good condition and
    // adds no objects.
    for (size_t i = 0; condition.good() && i < found.series.size(); ++i)
        condition = findImagesOfSeries(studyUid, found.series[i]->seriesInstanceUid, results);
    return condition;
}

// The level of the results is not set here: it must already be Image, or addAnswer would build
// other records from these answers.
OFCondition FindSCU::findImagesOfSeries(const QString& studyUid, const QString& seriesUid, FindSCUResults& results)
{
    DcmDataset query;
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    if (!studyUid.isEmpty())
        query.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    if (!seriesUid.isEmpty())
        query.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
    query.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    // No Transfer Syntax UID: a meta header element has no place in an identifier.
    for (const DcmTagKey& key :
         {DCM_SOPInstanceUID, DCM_SOPClassUID, DCM_ContentDate, DCM_ContentTime, DCM_InstanceNumber})
        query.insertEmptyElement(key);
    return find(query, results);
}
