-- Entry point of the plenor product.
product = { name = "plenor" }

function product.start()
    return product.name
end
