function f(use, list) {
  local total = 0
  foreach (item in list) {
    if (item.enabled && item.count > 0)
      total += item.count * item.weight
  }
  use(total, list.len())
  local average = list.len() > 0 ? total / list.len() : 0
  return [total, average]
}
function g(use, list) {
  local total = 0
  foreach (item in list) {
    if (item.enabled && item.count > 0)
      total += item.count * item.weight
  }
  use(total, list.len())
  local average = list.len() > 0 ? total / list.len() : 0
  return [total, average]
}
function h(use, list) {
  local total = 0
  foreach (item in list) {
    if (item.enabled && item.count > 1)
      total += item.count * item.weight
  }
  use(total, list.len())
  local average = list.len() > 0 ? total / list.len() : 0
  return [total, average]
}
function m(use, list) {
  local total = 0
  foreach (item in list) {
    if (item.visible && item.count > 2)
      total -= item.count * item.weight
  }
  use(total, list.len())
  local average = list.len() > 0 ? total / list.len() : 0
  return [total, average]
}
function small1(x) { return x + 1 }
function small2(x) { return x + 1 }
local table = {
  function p(use, list) {
    local total = 0
    foreach (item in list) {
      if (item.enabled && item.count > 0)
        total += item.count * item.weight
    }
    use(total, list.len())
    local average = list.len() > 0 ? total / list.len() : 0
    return [total, average]
  }
  function q(use, list) {
    local total = 0
    foreach (item in list) {
      if (item.enabled && item.count > 0)
        total += item.count * item.weight
    }
    use(total, list.len())
    local average = list.len() > 0 ? total / list.len() : 0
    return [total, average]
  }
}
return [f, g, h, m, small1, small2, table]
