function cases(use, x) {
  while (use(x));
  while (use(x)) { use(x); ; }
  while (use(x)) {}
  if (x);
  if (x) {}
  for (local i = 0; i < x; i++);
  return x
}
return cases
