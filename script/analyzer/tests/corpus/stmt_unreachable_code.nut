function cases(use, x) {
  if (x) {
    return 1
    use(x)
  }
  while (x) {
    use(x)
    break
    break
  }
  if (x) {
    throw "stop";
    ;
  }
  if (x) {
    return 2
    ;
    use(x)
  }
  {
    use(x)
  }
  while (x)
    x = use(x)
  return 0
}
return cases
