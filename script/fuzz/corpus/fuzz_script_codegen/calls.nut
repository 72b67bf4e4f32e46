local async_f = async function() { return await 1 }
local o = null
return o?.f()
