::shared <- 3
