/*
 * Loads the GL info record and the book table from whole-record files at start-up, opens and
 * closes the GL fileblock, and writes both back at the close. The loaders clear GLInfo and GLBook
 * before reading, and the writers refuse any buffer not of full length. So a write happens only
 * after its load has finished.
 */
#include "datafiles/glfile.h"

#include "access/myfiler.h"
#include "datafiles/record_file.h"

namespace datafiles {

isam::FileblockRef GLFile01 = nullptr;
std::string GLInfo;
std::string GLBook;

namespace {

WholeRecordFile& InfoFile() {
  // Function-local static, built on first use and shared by LoadGLInfo and WriteGLInfo.
  static WholeRecordFile file("GLINFO.DAT", glinfo::kRecordLength);
  return file;
}

WholeRecordFile& BookFile() {
  static WholeRecordFile file("GLBOOK.DAT", glbook::kRowLength);
  return file;
}

using OnCreateFailure = WholeRecordFile::OnCreateFailure;

}  // namespace

void LoadGLInfo() {
  GLInfo.clear();  // empty until read (see LoadICInfo)
  std::string record = NewGLInfo();
  InfoFile().LoadInfoRecord(record, /*retry=*/true);
  // GLInfo is assigned only after the load returns, so if it exits by an exception GLInfo stays
  // empty.
  GLInfo = std::move(record);
}

void OpenGLFile() { OpenFileblockOf(kGLFile01, GLFile01); }

void LoadGLBook() {
  GLBook.clear();  // empty until read: never written back otherwise
  std::string rows = BookFile().Load(glbook::kRows, /*retry=*/false);
  GLBook.assign(glbook::kRows * glbook::kRowLength, '\0');
  // A file shorter than the table fills only the first rows; the rest stay zero.
  GLBook.replace(0, rows.size(), rows);
}

void CloseGLFile() { filer::CloseDataFile(GLFile01); }

bool WriteGLBook() {
  if (GLBook.size() != glbook::kRows * glbook::kRowLength) return false;  // never loaded
  // The book write uses kSkip, while the info write below uses kRetryThenFail.
  return BookFile().WriteIfChanged(GLBook, OnCreateFailure::kSkip);
}

bool WriteGLInfo() {
  if (GLInfo.size() != glinfo::kRecordLength) return false;  // never loaded
  return InfoFile().WriteIfChanged(GLInfo, OnCreateFailure::kRetryThenFail);
}

}  // namespace datafiles
