global const G = 1
