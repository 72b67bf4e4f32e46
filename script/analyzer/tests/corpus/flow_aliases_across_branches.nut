// An alias reads the slot its source had when it was made. An if without
// else whose condition is an && hands the level back new slots (both
// operands' failing sides joined), so a later narrowing of the source no
// longer reaches the alias; after an || or a plain condition it does.
function split_before(t, c) {
  local x = t?.a
  local y = x
  if (c && c.z) {
    print(c)
  }
  if (x == null)
    return 0
  return y.a
}

function either_before(t, c) {
  local x = t?.a
  local y = x
  if (c || t) {
    print(c)
  }
  if (x == null)
    return 0
  return y.b
}

function split_after_alias_of_alias(t, c) {
  local x = t?.a
  local y = x
  local w = y
  if (c && c.z)
    print(c)
  if (y == null)
    return 0
  return w.c
}

function plain_branch_before(t, c) {
  local x = t?.a
  local y = x
  if (c) {
    print(c)
  }
  if (x == null)
    return 0
  return y.d
}

function no_branch(t, c) {
  local x = t?.a
  local y = x
  if (x == null)
    return c
  return y.e
}

return [split_before, either_before, split_after_alias_of_alias, plain_branch_before, no_branch]
