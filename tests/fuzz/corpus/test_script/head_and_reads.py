import time
desired_caps['a'] = (
 1)
X = 1
driver = webdriver.Remote(u, c)
el1 = driver.find_element_by_id('a')
el1.click()
assert el1
driver.quit()
