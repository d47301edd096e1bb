// placeholder so that the core library exists until its first unit lands
