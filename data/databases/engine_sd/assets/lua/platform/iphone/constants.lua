constants = { screen = "iphone", hud_scale = 1.0 }
