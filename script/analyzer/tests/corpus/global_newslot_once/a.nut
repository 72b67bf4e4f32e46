function cases(cond) {
  while (cond())
    ::counter <- 1
  ::single <- 2
}
return cases
