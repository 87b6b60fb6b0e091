options = { product = "plenor", sound = true, music = true }
