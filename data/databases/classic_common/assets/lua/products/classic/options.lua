options = { product = "classic", sound = true, music = true }
