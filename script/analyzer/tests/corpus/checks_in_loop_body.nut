function cases(use, cond, a, b, c, list) {
  while (cond())
    use(a || b && c)
  foreach (v in list)
    use(v || v && c)
  for (local i = 0; i < 2; i++)
    use(i || (b && c))
}
return cases
