-- The sample world's physics bodies as data: plain body tables that the scene
-- passes to addComponent. Lengths in metres, the container's floor at y -11.
return {
    -- Static: the floor and both walls as one chain, open at the top. A chain is
    -- solid on one side only, to the right of the way its points run: here inwards.
    container = {
        fixtures = {
            { shape = "chain", points = { v2f(7.4, -4), v2f(7.4, -11), v2f(-7.4, -11), v2f(-7.4, -4) } },
        },
    },
    -- A sensor on the middle of the floor.
    zone = {
        fixtures = { { shape = "box", half_size = v2f(2, 0.8), sensor = true } },
    },
    crate = {
        body_type = 2,
        fixtures = { { shape = "box", half_size = v2f(0.4, 0.4), density = 1, friction = 0.5, restitution = 0.1 } },
    },
    ball = {
        body_type = 2,
        fixtures = { { shape = "circle", radius = 0.4, density = 1, friction = 0.3, restitution = 0.3 } },
    },
}
