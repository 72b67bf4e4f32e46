::shared <- 1
::own <- 2
