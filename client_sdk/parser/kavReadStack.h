#pragma once
// One container's share of a reader's member stack (KavParser::elementStack,
// memberStack): members are pushed while the container is read, and take()
// moves them into a container of exactly that size (or the reader moves them
// straight into its compact container). Whatever is left (a
// failed read) is dropped when the frame ends, so the stack is as it was.
#include <iterator>
#include <vector>

template <typename T>
class KavReadStackFrame
{
public:
  explicit KavReadStackFrame(std::vector<T> &s) : stack(s), start(s.size()) {}
  ~KavReadStackFrame() { stack.erase(stack.begin() + std::ptrdiff_t(start), stack.end()); }
  KavReadStackFrame(const KavReadStackFrame &) = delete;
  KavReadStackFrame &operator=(const KavReadStackFrame &) = delete;

  void push(T &&member) { stack.push_back(std::move(member)); }
  template <typename... Args>
  void emplace(Args &&...args)
  {
    stack.emplace_back(std::forward<Args>(args)...);
  }

  // The frame's members in place, in the order pushed: whoever moves them
  // out leaves the husks for the frame's end.
  T *data() { return stack.data() + start; }
  size_t size() const { return stack.size() - start; }

  // The frame's members, in the order pushed; the frame is empty after.
  std::vector<T> take()
  {
    const auto first = stack.begin() + std::ptrdiff_t(start);
    std::vector<T> out(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
    stack.erase(first, stack.end());
    return out;
  }

private:
  std::vector<T> &stack;
  size_t start;
};
