function outer(...) {
  let inner = function(...) {
    return vargv.len()
  }
  return inner(vargv)
}
