#pragma once
// Scope guards of the checker's slots (private to the analyser): a slot puts
// back the fields it changes and pops what it pushed, also on an exception.
#include <nuvel/analyzer/checkerVisitor.h>

namespace SQCompilation::analyzer_detail
{

// Puts a field back to the value it had when the guard was made.
template <class T> struct Restore
{
  T &field;
  T saved;
  explicit Restore(T &f) : field(f), saved(f) {}
  ~Restore() { field = saved; }
  Restore(const Restore &) = delete;
  Restore &operator=(const Restore &) = delete;
};

// The node pushed on the node stack for the guard's lifetime.
struct PushedNode
{
  std::vector<NodeStackEntry> &stack;
  PushedNode(std::vector<NodeStackEntry> &s, Node *node) : stack(s) { stack.push_back({false, node}); }
  ~PushedNode() { stack.pop_back(); }
  PushedNode(const PushedNode &) = delete;
  PushedNode &operator=(const PushedNode &) = delete;
};

} // namespace SQCompilation::analyzer_detail
