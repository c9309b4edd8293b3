// English texts of the engine's status codes. The wording (spelling
// included) is the suite's and is shown to users verbatim.
#include <string>

#include "isam/engine.h"

namespace isam {

namespace {

// One row of the lookup: a status code and the English text returned for it.
struct Text {
  Status code;
  const char* text;
};

// Searched front to back, and the first match wins. Several codes share one text: both memory
// codes read "Insufficient memory", and kRecordZero and kRecordNegative both read "Record 0 must
// not be accessed". So a shown text alone does not tell which code was set.
constexpr Text kTexts[] = {
    {Status::kInvalidPathName, "Invalid path name"},
    {Status::kTooManyOpenFiles, "Too many open files"},
    {Status::kFileNotFound, "File not found"},
    {Status::kInvalidHandle, "Invalid handle"},
    {Status::kInvalidAccessCode, "Invalid access code"},
    {Status::kPageBuffersBelowMaxHeight, "Page buffer is smaller than MaxHeight"},
    {Status::kFileDefect, "File defect, that can be corrected by reindexing"},
    {Status::kRecordLengthOutOfRange, "Record length less than 22 or more than 2147483647 bytes"},
    {Status::kNoMemoryForPage, "Insufficient memory"},
    {Status::kNoMemory, "Insufficient memory"},
    {Status::kKeyCountOutOfRange, "Invalid number of keys specified"},
    {Status::kKeyLengthOutOfRange, "Key too long"},
    {Status::kTooManyKeys, "Too many keys, or file read error"},
    {Status::kReadOnlyFileblock, "Attempt to write to read only Fileblock"},
    {Status::kReadError, "File read error"},
    {Status::kWriteError, "File write error"},
    {Status::kFileblockNotOpen, "Fileblock not open"},
    {Status::kNoMemoryForFileblock, "Insufficient memory to allocate Fileblock"},
    {Status::kNoMemoryForDescriptors, "Insufficient memory to allocate Fileblock"},
    {Status::kDriveNotReady, "Drive not ready"},
    {Status::kPageSizeMismatch, "PageSize incompatible with Fileblock"},
    {Status::kMaxKeyLenTooSmall, "MaxKeyLen too small"},
    {Status::kMaxPageSizeTooSmall, "MaxPageSize too small"},
    {Status::kKeyTooLong, "Key too long"},
    {Status::kRecordZero, "Record 0 must not be accessed"},
    {Status::kRecordNegative, "Record 0 must not be accessed"},
    {Status::kAccessFailed, "Access not possible, undefined error"},
    {Status::kNoHandlesForNetFlush, "Insufficient handles for flush of network Fileblock"},
    {Status::kNotClosedCorrectly, "Fileblock not correctly closed"},
    {Status::kInvalidKeyNumber, "Invalid key number"},
    {Status::kConsistencyEndangered, "Consistency of Fileblock endangered"},
    {Status::kRepairFailed, "Attempt to repair Fileblock failed"},
    {Status::kNeedsDos33, "Extend handle function requires DOS 3.3 or later"},
    {Status::kNoMemoryForHandleTable, "Insufficient memory for new file handle table"},
    {Status::kHandleTableNotInitialised, "Unable to initialize new file handle table"},
    {Status::kNoMatchingKey, "No matching key found"},
    {Status::kRecordLocked, "Data record is currently locked"},
    {Status::kNoKeyNoLarger, "No key found and no larger keys available"},
    {Status::kReindexFailed, "Reindex failed, the data file is inconsistent"},
    {Status::kKeyToDeleteNotFound, "Key to delete was not found"},
    {Status::kDuplicateKey, "Cannot add duplicate key"},
    {Status::kNoLargerKey, "No larger key found"},
    {Status::kNoSmallerKey, "No smaller key found"},
    {Status::kNoNextKey, "No larger key found"},
    {Status::kNextNotAllowed, "Sequential access not allowed"},
    {Status::kNoPreviousKey, "No smaller key found"},
    {Status::kPreviousNotAllowed, "Sequential access not allowed"},
    {Status::kNoMatchingKeyAndRecord, "No matching key and record number found"},
    {Status::kNoMatchingReference, "No matching reference found"},
    {Status::kIndexEmpty, "Index empty"},
    {Status::kIndexEmptyBackwards, "Index empty"},
    {Status::kAllSlotsTaken, "Too many Fileblock accesses"},
    {Status::kNetInitError, "Network initialization error"},
    {Status::kNetExitError, "Network exit error"},
    {Status::kCloseBlockedByFileblockLock,
     "Close of Fileblock not possible because of a non-removeable lock"},
    {Status::kCloseBlockedByRecordLock,
     "Close of Fileblock not possible because of a non-removeable lock"},
    {Status::kFileblockLockFailed, "Fileblock lock attempt failed"},
    {Status::kFileblockReadLockFailed, "Fileblock readlock attempt failed"},
    {Status::kRecordLockFailed, "Record lock attempt failed"},
    {Status::kNoMemoryForRecordLock, "Record lock attempt failed because of insufficient memory"},
    {Status::kFileblockUnlockFailed, "Fileblock unlock attempt failed"},
    {Status::kReadLockReleaseFailed, "Fileblock unlock attempt failed"},
    {Status::kOpenMutexReleaseFailed, "Fileblock unlock attempt failed"},
    {Status::kRecordUnlockFailed, "Record unlock attempt failed"},
    {Status::kLockPreventsOpen, "A lock prevents the operation"},
    {Status::kNoMemoryForNetState, "Insufficient memory to allocate Fileblock"},
    {Status::kNotExclusive, "No repair during open, because theFileblock is not exclusively used"},
    {Status::kLockPrevents, "A lock prevents the operation"},
    {Status::kLockPreventsAccess, "A lock prevents the operation"},
    {Status::kMustBeLocked, "Fileblock must be locked"},
    {Status::kLockPreventsRead, "A lock prevents the operation"},
    {Status::kDataFileNotFound, "Data file not found"},
    {Status::kNoHeapForWorkBuffers, "Insufficient heap space for work buffers"},
    {Status::kRecordSectionTooLong, "Record section length exceeds 64K"},
    {Status::kTooManyRecords, "Too much records"},
    {Status::kBadRelativePosition, "Relative position or scale invalid"},
    {Status::kBadScale, "Relative position or scale invalid"},
    {Status::kNoRepairReadOnly, "No repair in read only mode"},
    {Status::kTreePageTooLarge, "Tree page greater than 16k"},
    {Status::kNoDialogReadOnly, "No creating of dialog file in read only mode"},
    {Status::kInvalidFileblock, "Invalid Fileblock"},
    {Status::kRecursiveCall, "Recursive call of ISAM engine"},
    {Status::kAlreadyInitialised, "Initialization already done"},
    {Status::kNotInitialised, "Initialization not yet done"},
    {Status::kReorganisationAborted, "Reorganization aborted"},
    {Status::kDataAndSaveFileExist, "Data and save file exist simultaneously"},
    {Status::kKeyBuildError, "Error while building a key"},
    {Status::kRestructureError, "Error while restructing the data record"},
    {Status::kNoNetOpen, "Fileblock cannot be opened in net mode"},
};

// The one text for every code in the kSaveModeIoErrors range.
constexpr char kSaveModeIoText[] = "Serious I/O error occurred while in save mode";

}  // namespace

// The two ranges are tested before the table, so a code inside kDosErrors or kSaveModeIoErrors
// always gets its range text, even if a row also lists it.
std::string EngineErrorText(std::int32_t code) {
  if (kDosErrors.Holds(code)) {
    // The OS error number is recovered as the offset into the range: a code 5 above
    // kDosErrors.first reads "DOS error code <5>".
    return "DOS error code <" + std::to_string(code - kDosErrors.first) + ">";
  }
  if (kSaveModeIoErrors.Holds(code)) return kSaveModeIoText;
  // A linear search over the rows above, comparing the code with each row's status.
  for (const Text& t : kTexts) {
    if (code == t.code) return t.text;
  }
  // A code that lies in neither range and has no row yields an empty string, not a placeholder
  // text.
  return std::string();
}

}  // namespace isam
