// The engine's status codes: the numbers users see (in messages, in the
// sections of the message file, in isamtool's output), named once here. The
// engine sets one of them in EngineError when an operation fails; 0 means
// success. The texts (error_text.cpp), the error classes (ErrorClass) and
// the access layer's tests of a refusal are all keyed off these names.
//
// EngineError stays a plain number, as users and the message file know it;
// a code compares with a name directly: EngineError == Status::kFileDefect.
#ifndef CHGMST_ISAM_STATUS_CODE_H_
#define CHGMST_ISAM_STATUS_CODE_H_

#include <cstdint>

namespace isam {

enum class Status : std::int32_t {
  kOk = 0,
  // File calls (the operating system's errors mapped).
  kInvalidPathName = 9900,
  kTooManyOpenFiles = 9901,
  kFileNotFound = 9903,
  kInvalidHandle = 9904,
  kInvalidAccessCode = 9908,
  kPageBuffersBelowMaxHeight = 10000,
  // Save mode: a key change that failed and was rolled back (within
  // kSaveModeIoErrors).
  kAddKeyRolledBack = 10003,
  kDeleteKeyRolledBack = 10004,
  // Records and keys disagree, or a header or page is damaged: a rebuild of
  // the index mends it.
  kFileDefect = 10010,
  kRecordLengthOutOfRange = 10020,
  kNoMemoryForPage = 10030,
  kNoMemory = 10040,
  kKeyCountOutOfRange = 10050,
  kKeyLengthOutOfRange = 10055,
  kTooManyKeys = 10060,
  kReadOnlyFileblock = 10065,
  kReadError = 10070,
  kWriteError = 10075,
  kFileblockNotOpen = 10080,
  kNoMemoryForFileblock = 10090,
  kNoMemoryForDescriptors = 10100,
  kDriveNotReady = 10110,
  kPageSizeMismatch = 10120,
  kMaxKeyLenTooSmall = 10121,
  kMaxPageSizeTooSmall = 10122,
  kKeyTooLong = 10125,
  kRecordZero = 10130,
  kRecordNegative = 10135,
  // A file call failed otherwise, or a lock region was not obtained.
  kAccessFailed = 10140,
  kNoHandlesForNetFlush = 10150,
  kNotClosedCorrectly = 10160,
  kInvalidKeyNumber = 10164,
  kConsistencyEndangered = 10170,
  kRepairFailed = 10180,
  kNeedsDos33 = 10190,
  kNoMemoryForHandleTable = 10191,
  kHandleTableNotInitialised = 10192,
  // Within kNotFoundStatuses.
  kNoMatchingKey = 10200,
  kRecordLocked = 10205,
  kNoKeyNoLarger = 10210,
  kReindexFailed = 10215,
  kKeyToDeleteNotFound = 10220,
  kDuplicateKey = 10230,
  kNoLargerKey = 10240,
  kNoSmallerKey = 10245,
  kNoNextKey = 10250,
  kNextNotAllowed = 10255,
  kNoPreviousKey = 10260,
  kPreviousNotAllowed = 10265,
  kNoMatchingKeyAndRecord = 10270,
  kNoMatchingReference = 10275,
  kIndexEmpty = 10280,
  kIndexEmptyBackwards = 10285,
  // Net mode.
  kAllSlotsTaken = 10306,
  kNetInitError = 10310,
  kNetExitError = 10315,
  kCloseBlockedByFileblockLock = 10322,
  kCloseBlockedByRecordLock = 10323,
  kFileblockLockFailed = 10330,
  kFileblockReadLockFailed = 10332,
  kRecordLockFailed = 10335,
  kNoMemoryForRecordLock = 10337,
  kFileblockUnlockFailed = 10340,
  kReadLockReleaseFailed = 10341,
  kOpenMutexReleaseFailed = 10342,
  kRecordUnlockFailed = 10345,
  kLockPreventsOpen = 10355,
  kNoMemoryForNetState = 10356,
  kNotExclusive = 10360,
  kLockPrevents = 10390,
  kLockPreventsAccess = 10397,
  kMustBeLocked = 10398,
  kLockPreventsRead = 10399,
  kDataFileNotFound = 10410,
  kNoHeapForWorkBuffers = 10411,
  kRecordSectionTooLong = 10412,
  kTooManyRecords = 10415,
  kBadRelativePosition = 10420,
  kBadScale = 10425,
  kNoRepairReadOnly = 10430,
  kTreePageTooLarge = 10435,
  kNoDialogReadOnly = 10440,
  kInvalidFileblock = 10445,
  kRecursiveCall = 10446,
  kAlreadyInitialised = 10450,
  kTooFewPageBuffers = 10451,
  kNotInitialised = 10455,
  kReorganisationAborted = 10460,
  kDataAndSaveFileExist = 10465,
  kKeyBuildError = 10470,
  kRestructureError = 10475,
  kNoNetOpen = 10480,
};

constexpr std::int32_t Code(Status s) { return static_cast<std::int32_t>(s); }
// A code as users know it against a name (either way round).
constexpr bool operator==(std::int32_t code, Status s) { return code == Code(s); }

// Ranges of codes that share a meaning, named or not.
struct StatusRange {
  std::int32_t first;
  std::int32_t last;
  constexpr bool Holds(std::int32_t code) const { return code >= first && code <= last; }
};
// An operating-system error n reported as 9500 + n.
constexpr StatusRange kDosErrors{9500, 9899};
// A serious I/O error in save mode: the key change was rolled back.
constexpr StatusRange kSaveModeIoErrors{10001, 10009};
// A key, a neighbour of it or a record for it is not there, or is there
// already: a refusal, nothing was changed.
constexpr StatusRange kNotFoundStatuses{10200, 10299};

// Error classes (ErrorClass): what a caller does with a status.
constexpr int kErrorClassNone = 0;        // success
constexpr int kErrorClassNotFound = 1;    // not found
constexpr int kErrorClassConflict = 2;    // access or lock conflict: worth retrying
constexpr int kErrorClassRolledBack = 3;  // serious I/O error in save mode, rolled back
constexpr int kErrorClassFatal = 4;       // anything else
int ErrorClassOf(std::int32_t code);

}  // namespace isam

#endif  // CHGMST_ISAM_STATUS_CODE_H_
