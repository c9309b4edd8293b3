// The help-topic stack: dialogs push their topic when shown and pop it when
// closed. Ten saved topics of at most 80 characters; deeper pushes make the
// topic empty until they are popped again.
#include <array>
#include <string>

#include "ui/dialogs.h"

namespace ui {
namespace {

constexpr int kMaxDepth = 10;
constexpr std::size_t kMaxTopic = 80;

struct HelpStack {
  std::string current;
  std::array<std::string, kMaxDepth + 1> saved;  // slots 1..10
  int depth = 0;
};

HelpStack& Stack() {
  static HelpStack stack;
  return stack;
}

}  // namespace

void PushHelpTopic(const std::string& topic) {
  HelpStack& h = Stack();
  ++h.depth;
  if (h.depth > kMaxDepth) {
    h.current.clear();
    return;
  }
  h.saved[h.depth] = h.current.substr(0, kMaxTopic);
  h.current = topic;
}

void PopHelpTopic() {
  HelpStack& h = Stack();
  if (h.depth >= 1 && h.depth <= kMaxDepth) {
    h.current = h.saved[h.depth];
  } else {
    h.current.clear();
  }
  if (h.depth > 0) --h.depth;
}

const std::string& CurrentHelpTopic() { return Stack().current; }

}  // namespace ui
