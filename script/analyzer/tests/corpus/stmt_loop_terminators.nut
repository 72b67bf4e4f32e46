function cases(use, list) {
  foreach (v in list) {
    use(v)
    return v
  }
  foreach (v in list) {
    if (v)
      continue
    return v
  }
  while (use(list)) {
    if (use(1))
      break
  }
  for (local i = 0; i < 3; i++) {
    use(i)
    break
  }
  do {
    throw "x"
  } while (use(list))
  local maybe = list?.items
  foreach (v in maybe)
    use(v)
  local sure = list.items
  foreach (v in sure)
    use(v)
  return null
}
return cases
