constants = { screen = "ipad", hud_scale = 2.0 }
