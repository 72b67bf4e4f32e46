try {
  print(1)
}
catch (e) {
  print(2)
}
try {
  print(1)
}
catch (err) {
  print(err)
}
foreach (i, v in [1]) {
  print(v)
}
for (local k = 0; k < 1; k++) {
  local inner = 1
}
for (local j = 0; ; ) {
  break
}
while (true) {
  local once = 1
  break
}
