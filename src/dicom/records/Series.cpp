/*
 * Starts a series either as the owner of the given study or from a row id alone, with no study.
 */
#include "dicom/records/Series.h"

Series::Series(Study* study) : study(study)
{
}

Series::Series(int rowId) : id(rowId)
{
}
