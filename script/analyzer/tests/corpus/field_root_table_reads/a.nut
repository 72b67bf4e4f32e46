::defined <- 5
local y = ::undefinedName
local z = ::defined
function f(c) {
  while (c())
    y = ::inLoop
}
return [y, z, f]
