#pragma once
// The answer text of list_records per kind, kept beside a digest of every
// stored byte it was read from. The page reads every list again after each
// change, and most lists did not change: a kind whose rows are byte for byte
// what they were is answered from the kept text, without opening a payload.
// Every writer changes the rows it touches (a save or an archive rewrites the
// row, a sealed payload is never written twice alike), whether it is this
// process, another one on the same file or an import, so no writer has to
// tell the cache anything.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::repository {

class Repository;

class RecordListAnswers {
 public:
  // The compact JSON text of load_records_by_kind(repository, kind), on one
  // connection and one snapshot. A failure is never kept.
  Result<std::string> answer(Repository& repository, std::string_view kind);

 private:
  struct Kept {
    std::string digest;
    std::string text;
  };
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace tovrin::repository
