/*
 * Reads the AE titles and the calling address out of an association's DCMTK parameters. Both title
 * getters go through titles(). A null association, null parameters or a failed DCMTK call gives
 * empty strings, so callers get no separate error.
 */
#include "dimse/AssociationInfo.h"

namespace AssociationInfo {

namespace {

struct Titles {
    QString calling;
    QString called;
};

Titles titles(T_ASC_Association* association)
{
    // The extra byte leaves room for the NUL after a title of full length.
    char calling[DIC_AE_LEN + 1] = {};
    char called[DIC_AE_LEN + 1] = {};
    char responding[DIC_AE_LEN + 1] = {};
    if (association == nullptr || association->params == nullptr
        || ASC_getAPTitles(association->params, calling, sizeof(calling), called, sizeof(called), responding,
                           sizeof(responding))
               .bad())
        return {};
    return {QString::fromLocal8Bit(calling), QString::fromLocal8Bit(called)};
}

}

QString callingAeTitle(T_ASC_Association* association)
{
    return titles(association).calling;
}

QString calledAeTitle(T_ASC_Association* association)
{
    return titles(association).called;
}

QString peerAddress(T_ASC_Association* association)
{
    char calling[DIC_NODENAME_LEN + 1] = {};
    char called[DIC_NODENAME_LEN + 1] = {};
    if (association == nullptr || association->params == nullptr
        || ASC_getPresentationAddresses(association->params, calling, sizeof(calling), called, sizeof(called)).bad())
        return {};
    return QString::fromLatin1(calling);
}

}
