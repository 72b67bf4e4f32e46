x = (((1 + 2) << 3) & 4 == 5) not in t
@@"doc"
local x: int|null = 1
q = a?.b?[1]?(2).$c
