constants = { screen = "retina", hud_scale = 2.0 }
