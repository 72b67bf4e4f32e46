function cases(use, x) {
  if (x)
  use(1)
  if (x)
    use(2)
  if (x) {
    use(3)
  } else if (use(x))
  use(4)
  while (use(x))
  x = use(x)
  foreach (v in x)
  use(v)
  for (local i = 0; i < 2; i++)
  use(i)
  return x
}
return cases
