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
    -- The bridge: a static post above each wall, eight planks hung between them,
    -- and the heavy crate that breaks it.
    post = {
        fixtures = { { shape = "box", half_size = v2f(0.2, 0.2) } },
    },
    plank = {
        body_type = 2,
        fixtures = { { shape = "box", half_size = v2f(0.95, 0.12), density = 1, friction = 0.6 } },
    },
    heavy_crate = {
        body_type = 2,
        fixtures = { { shape = "box", half_size = v2f(0.6, 0.6), density = 20, friction = 0.5 } },
    },
    -- The ragdoll arm: three bodies whose origins all sit at the arm's foot, as its
    -- bones' rest matrices do, each with its box along its own bone (1 unit up y each;
    -- the last one reaches over the hand).
    ragdoll_arm = {
        body_type = 2,
        fixtures = { { shape = "box", half_size = v2f(0.18, 0.5), center = v2f(0, 0.5), density = 2, friction = 0.8 } },
        bodies = {
            { offset = v2f(0, 0), body_type = 2,
              fixtures = { { shape = "box", half_size = v2f(0.16, 0.5), center = v2f(0, 1.5), density = 2, friction = 0.8 } } },
            { offset = v2f(0, 0), body_type = 2,
              fixtures = { { shape = "box", half_size = v2f(0.16, 0.65), center = v2f(0, 2.65), density = 2, friction = 0.8 } } },
        },
    },
}
