function cases(use, n, step) {
  local j = 0
  for (local i = 0; j < n; i++) use(i)
  for (local i = 0; i < n; j++) use(i)
  for (local i = 0; i < n; i++) use(i)
  for (local i = 0; n > i; i++) use(i)
  for (local i = 0; i < 10; i--) use(i)
  for (local i = 10; i > 0; i += 1) use(i)
  for (local i = 0; i < n; i += step) use(i)
  for (local i = 10; i >= 0; i = i - 1) use(i)
  for (local i = 0; i <= n; i = i - 2) use(i)
  local s = 1
  s = s + s
  for (local i = 0; i < n; i += s) use(i)
  local x = n
  x = -x
  if (x < 10) use(x)
  else if (x < -x) use(n)
  return j
}
return cases
