function isReady(...) { return true }
function cases(use, a, b, list) {
  a == b
  a + 1
  a = b
  a += 1
  a++
  use(a)
  isReady()
  list.isEmpty()
  isReady(a > b)
  isReady(true)
  isReady(a, b)
  local isOn = a == b
  isReady(isOn)
  local ok = use(a) || a < b
  isReady(ok)
  isReady(list.isEmpty())
  return a
}
return cases
