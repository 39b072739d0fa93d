#pragma once

#include "dicom/records/UnifiedProceduresWorklist.h"
#include "dicom/records/UpsCancelReason.h"

#include <QString>

#include <chrono>

// The rules of a UPS workitem's life, for every front end that changes one: it is created
// SCHEDULED and unowned, the first move to IN_PROGRESS binds the mover's Transaction UID, only the
// owner completes, discontinues or updates it then, and COMPLETED and CANCELED are final.
//
// Each change answers a bool and a status: (true, 0) done; (false, code) refused with that DIMSE
// status; (false, 0) failed without a UPS-specific code (the database, or a race lost), which
// callers answer as a processing failure. Each change is one transaction that first locks the
// workitem's step, so concurrent changes of one workitem follow each other: of two claims the
// second finds the workitem IN_PROGRESS. A transaction conflict runs the change again. States arrive in either spelling
// ("IN PROGRESS" too) and are stored in the system's own ("IN_PROGRESS").
class UPSResourceProcessor {
public:
    // Completes the start moment (now, when not given) and the modification moment (now) and
    // stores the workitem; its row ids are written back.
    static bool insert(UnifiedProceduresWorklist& workitem);

    // Refuses a Transaction UID other than the owner's (0xC301) and a completion before the
    // performed procedure was reported (0xC304), besides the refusals of the current state.
    static bool changeState(const QString& instanceUid, const QString& transactionUid, const QString& targetState,
                            quint16& status);

    // Takes over the non-empty values of `incoming` (which names the workitem by its step's
    // instance UID and proves ownership by its Transaction UID: none for a SCHEDULED workitem).
    static bool update(const UnifiedProceduresWorklist& incoming, quint16& status);

    // Cancels a SCHEDULED or IN_PROGRESS workitem whoever asks, keeping the reason the request
    // gives (its code as the discontinuation reason, its text among the kept attributes); answers
    // true with 0xC311 or 0xB304 when it is already COMPLETED or CANCELED.
    static bool requestCancel(const QString& instanceUid, const UpsCancelReason& reason, quint16& status);

    // Rewrites the workitems earlier builds kept in another character set (ISO 2022 code
    // extensions, which they could not convert) or indexed with escape sequences in their names:
    // the kept attributes in UTF-8, and the rows that searches match read from them as a creation
    // in UTF-8 reads them, so that every search finds them. At start, before any service answers;
    // each workitem is one change, and a failed one is logged and left for the next start. A pass
    // with no failure is recorded in the database, and a start after it reads no workitem: every
    // later creation and update keeps and indexes its texts in UTF-8. A pass of many logs how far
    // it is every `progressInterval`.
    static constexpr std::chrono::seconds conversionProgressInterval{5};
    static void convertEarlierCharacterSets(std::chrono::milliseconds progressInterval = conversionProgressInterval);

private:
    // Why the current state refuses the change, 0 when it does not.
    static quint16 refusal(const QString& instanceUid, const QString& current, const QString& target);
};
