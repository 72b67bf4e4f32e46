function cases(use, x) {
  if ([]) use(1)
  if ({}) use(2)
  if (@() x) use(3)
  if (null) use(4)
  if (0) use(5)
  if ("") use(6)
  if (x) use(7)
  if (x)
    use(8)
  else
    use(8)
  if (x)
    use(9)
  else
    use(10)
  return x
}
return cases
