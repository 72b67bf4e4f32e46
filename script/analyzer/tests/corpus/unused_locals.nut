local x = 1
local read = 2
print(read)
local onlyWritten = 0
onlyWritten = 5
local selfRead = 0
selfRead = selfRead + 1
local _quiet = 1
print(_quiet)
local a = 1, b = 2
function own() {
  return 0
}
