-- Entry point of the classic product.
product = { name = "classic" }

function product.start()
    return product.name
end
