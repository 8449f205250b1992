driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
el1 = driver.find_element_by_id('p:id/title')
el1.click()
x = 1 \

