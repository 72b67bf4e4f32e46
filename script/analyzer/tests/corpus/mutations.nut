#allow-delete-operator
function defaults(p = {}, s = [], u = [], w = {}) {
  p.x = 1
  s[0]++
  delete u[0]
  w = {}
  w.x = 1
}
function loops(list, t, key) {
  foreach (k, _ in t)
    delete t[k]
  foreach (_ in list) {
    delete list[key]
    break
  }
  foreach (_ in list)
    delete t[key]
}
local lambda = @(x) x = x + 1
function plain(x) {
  x = x + 1
  return x
}
return [defaults, loops, lambda, plain]
