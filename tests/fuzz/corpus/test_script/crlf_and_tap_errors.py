driver = webdriver.Remote(x)
driver.tap([(1, y)])
el = driver.find_element_by_id('a')