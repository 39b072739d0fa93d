/*
 * Deletes the records of the three lists; iterator and study free themselves.
 */
#include "dimse/FindSCUResults.h"

FindSCUResults::~FindSCUResults()
{
    qDeleteAll(studies);
    qDeleteAll(series);
    qDeleteAll(objects);
}
