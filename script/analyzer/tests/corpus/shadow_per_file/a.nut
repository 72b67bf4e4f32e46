let y = 1
function g() {
  let y = 2
  return y
}
