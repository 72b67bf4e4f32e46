function f(arr) {
  local e = 0
  try {
    e = arr[0]
  }
  catch (e) {
    print(e)
  }
  foreach (i, arr in arr) {
    print(i)
  }
  for (local e = 0; e < 2; e++) {
    print(e)
  }
  return e
}
