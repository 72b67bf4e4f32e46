function cases(use, x) {
  use(1)
  use(2)
    return x
}
function sameLine(use) {
  use(3); return 4
}
return [cases, sameLine]
