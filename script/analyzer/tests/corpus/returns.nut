function fallsOff(x) {
  if (x)
    return 1
}
function throwsElsewhere(x) {
  if (x)
    return 1
  throw "no"
}
function numberOrString(x) {
  if (x)
    return 1
  return "one"
}
function numberOrNull(x) {
  if (x)
    return 1
  return null
}
function isReady(x) {
  if (x)
    return "yes"
  return true
}
function isDone(x) {
  if (x)
    return true
  return x == 1
}
function isLinked(x) {
  return x.linked()
}
function getX(x) {
  if (x)
    return x.compute()
}
function setX(x) {
  if (x)
    return x.compute()
}
function twoZeros(x) {
  if (x)
    return 0
  return 0
}
function zeroOrNull(x) {
  if (x)
    return 0
  return null
}
local members = {
  isOk = function(x) {
    if (x)
      return "ok"
    return false
  }
  other = function(x) {
    if (x)
      return "ok"
    return false
  }
}
return [fallsOff, throwsElsewhere, numberOrString, numberOrNull, isReady, isDone, isLinked, getX, setX, twoZeros,
        zeroOrNull, members]
