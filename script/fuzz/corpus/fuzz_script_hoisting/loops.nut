let fs = []
function make(n) {
  for (local i = 0; i < n; i++)
    fs.append(@(x) x * 2)
  foreach (k, v in [1, 2])
    fs.append(function() { return @() k + v })
  local j = 0
  while (j++ < 2)
    fs.append(@() j)
}
make(2)
